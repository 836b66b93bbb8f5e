#include "os/os_mem.h"

#include <atomic>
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
  if (KX_UNLIKELY(size > OS_MEM_MAX_ALLOC)) return nullptr;
  auto *h = static_cast<os_mem_hdr *>(os_mem_raw_malloc(size + OS_MEM_HDR_SIZE));
  if (KX_UNLIKELY(h == nullptr)) return nullptr;
  h->tag = OS_MEM_TAG_OS;
  h->aux = 0;
  h->word = size;
  return reinterpret_cast<udbyte *>(h) + OS_MEM_HDR_SIZE;
}

extern "C" void os_free(void *p) {
  if (p == nullptr) return;
  auto *h = reinterpret_cast<os_mem_hdr *>(static_cast<udbyte *>(p) - OS_MEM_HDR_SIZE);
  if (KX_UNLIKELY(h->tag != OS_MEM_TAG_OS)) kx_sys_halt("os_free: invalid block", -1);
  h->tag = OS_MEM_TAG_DEAD;
  os_mem_raw_free(h);
}
