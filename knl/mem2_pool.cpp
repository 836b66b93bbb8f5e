#include "knl/mem2_pool.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "err/halt.h"
#include "knl/os_mem.h"
#include "knl/rt_memobj.h"

// A pool is split in shards, each with its own lock, bump extent and free
// lists by size class, so that threads sharing a pool rarely meet on a lock.
// A thread keeps to one shard; a block goes back to the shard it came from.
// Blocks of more than 4 KiB are taken from the source one by one.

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
  constexpr class_table() : of() {
    int c = 0;
    for (size_t i = 0; i <= kMaxSmall / 16; i++) {
      while (kClassSize[c] < i * 16) c++;
      of[i] = static_cast<udbyte>(c);
    }
  }
};
constexpr class_table kClassOf;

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
  std::atomic<size_t> used{0};
};

thread_local int t_shard = -1;
std::atomic<int> g_next_shard{0};

inline int my_shard() {
  if (KX_UNLIKELY(t_shard < 0)) t_shard = g_next_shard.fetch_add(1) % kShards;
  return t_shard;
}

std::atomic<mem2_pool *> g_shared_pool{nullptr};

}  // namespace

struct mem2_pool {
  void *raw;  // what was allocated for this record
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
  std::mutex big_mu;
  big_hdr *bigs = nullptr;
  pool_shard shards[kShards];
};

namespace {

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
udbyte *shard_carve(void *ctx, mem2_pool *p, int si, size_t gross) {
  pool_shard &s = p->shards[si];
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

extern "C" mem2_pool *mem2_pool_create(void *ctx, rt_memobj *parent, const char *name,
                                       size_t initial, size_t extension, size_t target,
                                       udint4 mode, void *buf, size_t buf_size,
                                       const char *file, sdint4 line) {
  if (initial < MEM2_POOL_MIN_SIZE) initial = MEM2_POOL_MIN_SIZE;
  if (extension < MEM2_POOL_MIN_SIZE) extension = MEM2_POOL_MIN_SIZE;
  void *raw = os_mem_raw_malloc(sizeof(mem2_pool) + 64);
  if (raw == nullptr) return nullptr;
  auto a = (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63);
  auto *p = new (reinterpret_cast<void *>(a)) mem2_pool();
  p->raw = raw;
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
  return p;
}

extern "C" void mem2_pool_destroy(void *ctx, mem2_pool *p) {
  if (p == nullptr) return;
  if (g_shared_pool.load() == p) g_shared_pool.store(nullptr);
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
    size_t gross = size + OS_MEM_HDR_SIZE;
    udint4 c = kClassOf.of[(gross + 15) >> 4];
    int si = my_shard();
    pool_shard &s = p->shards[si];
    os_mem_hdr *h;
    {
      std::lock_guard<std::mutex> g(s.mu);
      free_blk *f = s.free_list[c];
      if (f) {
        s.free_list[c] = f->next;
        h = &f->hdr;
      } else {
        h = reinterpret_cast<os_mem_hdr *>(shard_carve(ctx, p, si, kClassSize[c]));
        if (KX_UNLIKELY(h == nullptr)) return nullptr;
      }
      s.used.store(s.used.load(std::memory_order_relaxed) + kClassSize[c],
                   std::memory_order_relaxed);
    }
    h->tag = OS_MEM_TAG_POOL;
    h->aux = (static_cast<udint4>(si) << 8) | c;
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
  if (KX_UNLIKELY(h->tag != OS_MEM_TAG_POOL || (pool != nullptr && p != pool)))
    kx_sys_halt("mem2_pool_free: invalid block", -1);
  h->tag = OS_MEM_TAG_DEAD;
  udint4 c = h->aux & 0xFF;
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
  udint4 si = h->aux >> 8;
  if (KX_UNLIKELY(si >= kShards || c >= kClasses)) kx_sys_halt("mem2_pool_free: invalid block", -1);
  pool_shard &s = p->shards[si];
  auto *f = reinterpret_cast<free_blk *>(h);
  std::lock_guard<std::mutex> g(s.mu);
  f->next = s.free_list[c];
  s.free_list[c] = f;
  s.used.store(s.used.load(std::memory_order_relaxed) - kClassSize[c], std::memory_order_relaxed);
}

extern "C" size_t mem2_pool_get_used(const mem2_pool *p) {
  if (p == nullptr) return 0;
  size_t u = p->big_used.load(std::memory_order_relaxed);
  for (const auto &s : p->shards) u += s.used.load(std::memory_order_relaxed);
  return u;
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
