#include "os/os_mem.h"

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "err/halt.h"

namespace {
// Calls left before the armed fault; negative when disarmed.
std::atomic<sdint8> g_fail_after{-1};

inline bool fault_now() {
  sdint8 n = g_fail_after.load(std::memory_order_relaxed);
  if (KX_LIKELY(n < 0)) return false;
  while (n > 0) {
    if (g_fail_after.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return false;
    if (n < 0) return false;
  }
  return true;
}

// Large freed blocks kept for the next request of about their size. A block
// that the C allocator serves by mmap (every block above its threshold, when
// the threshold is held fixed) would otherwise come back with fresh pages
// that fault in one by one on every reuse. A keepable block's capacity (its
// gross size less the header, a multiple of 16) is in the header's aux; 0
// there means the block is never kept. A slot holds the header's address and
// owns the block: taking one is a compare-and-swap of the slot to null, so
// the block's header is only read by whoever holds it. The capacity beside
// each slot is a hint to choose with, checked against the header once the
// block is taken.
constexpr size_t kKeepMinGross = OS_MEM_KEEP_MIN;
constexpr size_t kKeepMaxGross = OS_MEM_KEEP_MAX;
constexpr size_t kKeepMinUsable = kKeepMinGross - OS_MEM_HDR_SIZE;
constexpr size_t kKeepMaxUsable = kKeepMaxGross - OS_MEM_HDR_SIZE;
constexpr int kKeepSlots = OS_MEM_KEEP_SLOTS;

std::atomic<os_mem_hdr *> g_keep[kKeepSlots];
std::atomic<udint4> g_keep_cap[kKeepSlots];
std::atomic<size_t> g_keep_bytes{0};  // gross bytes kept, or being kept
std::atomic<udint4> g_keep_seen{0};   // size classes freed once

inline udbyte *body_of(os_mem_hdr *h) { return reinterpret_cast<udbyte *>(h) + OS_MEM_HDR_SIZE; }

// The dead tag is what a second free meets while the C allocator has not
// reused the block; the barrier keeps the compiler from dropping the store
// as one into memory about to be freed.
inline void mark_dead(os_mem_hdr *h) {
  h->tag = OS_MEM_TAG_DEAD;
  asm volatile("" : : "r"(h) : "memory");
}

void raw_release(os_mem_hdr *h) {
  ASAN_UNPOISON_MEMORY_REGION(body_of(h), h->aux);
  mark_dead(h);
  os_mem_raw_free(h);
}

// A kept block made live again, its bytes no longer counted as kept.
void unkeep(os_mem_hdr *h) {
  ASAN_UNPOISON_MEMORY_REGION(body_of(h), h->aux);
  h->tag = OS_MEM_TAG_OS;
  g_keep_bytes.fetch_sub(h->aux + size_t{OS_MEM_HDR_SIZE}, std::memory_order_relaxed);
}

// Keeps a freed block (tag still OS_MEM_TAG_OS); false when it does not fit
// in the bound or a slot, and then the caller frees it.
bool keep(os_mem_hdr *h) {
  if (os_mem_fault_armed()) return false;
  const size_t gross = h->aux + size_t{OS_MEM_HDR_SIZE};
  // The C allocator sets its thresholds from the large blocks it sees freed
  // (glibc raises its mmap and trim thresholds to a freed mapped block's
  // size, so that later large requests of the process, ours or a library's,
  // come from its heap); the first block of each size class, by powers of
  // two, still goes back to it.
  const udint4 bit = 1u << (63 - __builtin_clzll(gross) - 16);
  if (KX_UNLIKELY(!(g_keep_seen.load(std::memory_order_relaxed) & bit)) &&
      !(g_keep_seen.fetch_or(bit, std::memory_order_relaxed) & bit))
    return false;
  if (g_keep_bytes.fetch_add(gross, std::memory_order_relaxed) + gross > OS_MEM_KEEP_TOTAL) {
    g_keep_bytes.fetch_sub(gross, std::memory_order_relaxed);
    return false;
  }
  h->tag = OS_MEM_TAG_KEPT;
  ASAN_POISON_MEMORY_REGION(body_of(h), h->aux);
  for (int i = 0; i < kKeepSlots; i++) {
    if (g_keep[i].load(std::memory_order_relaxed) != nullptr) continue;
    g_keep_cap[i].store(h->aux, std::memory_order_relaxed);
    os_mem_hdr *e = nullptr;
    if (g_keep[i].compare_exchange_strong(e, h, std::memory_order_release,
                                          std::memory_order_relaxed))
      return true;
  }
  unkeep(h);
  return false;
}

inline bool fits(size_t cap, size_t want) { return cap >= want && cap / 2 <= want; }

// A kept block of capacity at least want and at most twice it, the smallest
// such one; null when there is none.
os_mem_hdr *take(size_t want) {
  for (int attempt = 0; attempt < 3; attempt++) {
    int best = -1;
    os_mem_hdr *bh = nullptr;
    udint4 bc = 0;
    for (int i = 0; i < kKeepSlots; i++) {
      os_mem_hdr *h = g_keep[i].load(std::memory_order_relaxed);
      if (h == nullptr) continue;
      udint4 c = g_keep_cap[i].load(std::memory_order_relaxed);
      if (fits(c, want) && (best < 0 || c < bc)) best = i, bh = h, bc = c;
    }
    if (best < 0) return nullptr;
    if (!g_keep[best].compare_exchange_strong(bh, nullptr, std::memory_order_acquire,
                                              std::memory_order_relaxed))
      continue;
    if (KX_LIKELY(fits(bh->aux, want))) {
      g_keep_bytes.fetch_sub(bh->aux + size_t{OS_MEM_HDR_SIZE}, std::memory_order_relaxed);
      return bh;
    }
    // The hint was stale: give the block back to a slot, or to the C allocator.
    unkeep(bh);
    if (!keep(bh)) raw_release(bh);
  }
  return nullptr;
}

// Requests from kKeepMinUsable bytes up (and the size limit).
__attribute__((noinline)) void *os_malloc_large(size_t size) {
  if (KX_UNLIKELY(size > OS_MEM_MAX_ALLOC)) return nullptr;
  os_mem_hdr *h = nullptr;
  udint4 cap = 0;
  if (size <= kKeepMaxUsable) {
    cap = static_cast<udint4>((size + 15) & ~size_t{15});
    if (!os_mem_fault_armed()) h = take(size);
    if (h != nullptr) {
      cap = h->aux;
      ASAN_UNPOISON_MEMORY_REGION(body_of(h), size);
    }
  }
  if (h == nullptr) {
    h = static_cast<os_mem_hdr *>(os_mem_raw_malloc((cap ? cap : size) + OS_MEM_HDR_SIZE));
    if (KX_UNLIKELY(h == nullptr)) return nullptr;
    // The rounding's bytes are not the caller's.
    if (cap) ASAN_POISON_MEMORY_REGION(body_of(h) + size, cap - size);
  }
  h->tag = OS_MEM_TAG_OS;
  h->aux = cap;
  h->word = size;
  return body_of(h);
}
}  // namespace

extern "C" void os_mem_fail_after(sdint8 n) { g_fail_after.store(n); }

extern "C" sdint4 os_mem_fault_armed(void) {
  return g_fail_after.load(std::memory_order_relaxed) >= 0;
}

extern "C" void *os_mem_raw_malloc(size_t size) {
  if (KX_UNLIKELY(size > OS_MEM_MAX_ALLOC || fault_now())) return nullptr;
  return malloc(size ? size : 1);
}

extern "C" void *os_mem_raw_realloc(void *p, size_t size) {
  if (KX_UNLIKELY(size > OS_MEM_MAX_ALLOC || fault_now())) return nullptr;
  return realloc(p, size ? size : 1);
}

extern "C" void os_mem_raw_free(void *p) { free(p); }

extern "C" void *os_malloc(size_t size) {
  if (size == 0) size = 1;
  if (KX_UNLIKELY(size >= kKeepMinUsable)) return os_malloc_large(size);
  auto *h = static_cast<os_mem_hdr *>(os_mem_raw_malloc(size + OS_MEM_HDR_SIZE));
  if (KX_UNLIKELY(h == nullptr)) return nullptr;
  h->tag = OS_MEM_TAG_OS;
  h->aux = 0;
  h->word = size;
  return body_of(h);
}

// A block that may be kept, or one that is not a live block.
static __attribute__((noinline)) void os_free_other(os_mem_hdr *h) {
  if (KX_UNLIKELY(h->tag != OS_MEM_TAG_OS)) kx_sys_halt("os_free: invalid block", -1);
  if (!keep(h)) raw_release(h);
}

extern "C" void os_free(void *p) {
  if (p == nullptr) return;
  auto *h = reinterpret_cast<os_mem_hdr *>(static_cast<udbyte *>(p) - OS_MEM_HDR_SIZE);
  // Tag and aux in one test: a live block that is never kept.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && offsetof(os_mem_hdr, aux) == 4);
  udint8 head;
  memcpy(&head, h, sizeof head);
  if (KX_UNLIKELY(head != OS_MEM_TAG_OS)) return os_free_other(h);
  mark_dead(h);
  os_mem_raw_free(h);
}

extern "C" void os_mem_keep_release(void) {
  for (auto &s : g_keep) {
    os_mem_hdr *h = s.exchange(nullptr, std::memory_order_acquire);
    if (h == nullptr) continue;
    g_keep_bytes.fetch_sub(h->aux + size_t{OS_MEM_HDR_SIZE}, std::memory_order_relaxed);
    raw_release(h);
  }
}

extern "C" size_t os_mem_keep_bytes(void) { return g_keep_bytes.load(std::memory_order_relaxed); }
