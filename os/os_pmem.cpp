/*
 * Maps files into memory for reading and writing, through libpmem when its functions can be loaded
 * and through a shared mmap otherwise. Mapping first brings a short file up to the wanted size,
 * then records in the caller's os_pmem_map which route was taken. Flushing and unmapping follow
 * that record, not the current library switch, so a map made before the switch changed is still
 * handled by the route that made it.
 */
#include "os/os_pmem.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/kx_base.h"
#include "os/os_dll.h"
#include "os/os_file.h"

namespace {

struct pmem_api {
  void *(*map_file)(const char *, size_t, int, mode_t, size_t *, int *);
  int (*unmap)(void *, size_t);
  void (*persist)(const void *, size_t);
  int (*msync)(const void *, size_t);
};

std::atomic<const pmem_api *> g_api{nullptr};
std::atomic<bool> g_tried{false};
std::atomic<int> g_use_lib{1};
std::mutex g_mu;

// Null sends the caller to the plain mapping. After a failed load g_tried stops further attempts
// from here, though a direct os_pmem_load call tries again.
const pmem_api *api() {
  if (!g_tried.load(std::memory_order_acquire)) os_pmem_load();
  return g_use_lib.load() ? g_api.load(std::memory_order_acquire) : nullptr;
}

bool plain_map(const char *path, sdint8 size, bool create, os_pmem_map *out) {
  int fd = ::open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0664);
  if (fd < 0) return false;
  fd = os_file_fd_above_std(fd);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  // Only a shorter file is changed; a longer one keeps its length and just its first size bytes
  // are mapped.
  if (ok && st.st_size < size) ok = os_file_extend(fd, st.st_size, size - st.st_size) != 0;
  void *p =
      ok ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
         : MAP_FAILED;
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) return false;
  out->addr = p;
  out->len = static_cast<size_t>(size);
  out->is_pmem = 0;
  out->via_lib = 0;
  return true;
}

}  // namespace

sdint4 os_pmem_load(void) {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_api.load() != nullptr) return 1;
  g_tried.store(true, std::memory_order_release);
  for (const char *n : {"libpmem.so", "libpmem.so.1"}) {
    void *h = kx_dlopen2(n);
    if (h == nullptr) continue;
    auto *a =
        new pmem_api{reinterpret_cast<decltype(pmem_api::map_file)>(kx_dlsym(h, "pmem_map_file")),
                     reinterpret_cast<decltype(pmem_api::unmap)>(kx_dlsym(h, "pmem_unmap")),
                     reinterpret_cast<decltype(pmem_api::persist)>(kx_dlsym(h, "pmem_persist")),
                     reinterpret_cast<decltype(pmem_api::msync)>(kx_dlsym(h, "pmem_msync"))};
    if (a->map_file && a->unmap && a->persist && a->msync) {
      // Published only once all four functions are found, and never freed or replaced afterwards,
      // so readers can use the table without the mutex.
      g_api.store(a, std::memory_order_release);
      return 1;
    }
    delete a;
    kx_dlclose(h);
  }
  return 0;
}

void os_pmem_use_library(sdint4 on) { g_use_lib.store(on != 0); }

sdint4 os_pmem_map_file(const char *path, sdint8 size, sdint4 create, os_pmem_map *out) {
  if (path == nullptr || out == nullptr || size <= 0) return 0;
  memset(out, 0, sizeof *out);
  if (const pmem_api *a = api()) {
    // libpmem wants the whole length up front; an existing file of another
    // size is first brought to it.
    if (!create) {
      struct stat st;
      if (::stat(path, &st) != 0) return 0;
    }
    int fd = ::open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0664);
    if (fd < 0) return 0;
    fd = os_file_fd_above_std(fd);
    struct stat st;
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 &&
              (st.st_size >= size || os_file_extend(fd, st.st_size, size - st.st_size) != 0);
    if (fd >= 0) ::close(fd);
    if (!ok) return 0;
    size_t mapped = 0;
    int is_pmem = 0;
    // Length 0 with no flags makes libpmem map the whole existing file, which is why the size was
    // settled above. Asking for 4096 bytes of an 8192-byte file therefore gives len 8192 here, but
    // 4096 from plain_map. Null falls through to the plain mapping.
    void *p = a->map_file(path, 0, 0, 0664, &mapped, &is_pmem);
    if (p != nullptr) {
      if (mapped < static_cast<size_t>(size)) {
        a->unmap(p, mapped);
        return 0;
      }
      out->addr = p;
      out->len = mapped;
      out->is_pmem = is_pmem;
      out->via_lib = 1;
      return 1;
    }
  }
  return plain_map(path, size, create != 0, out) ? 1 : 0;
}

sdint4 os_pmem_persist(const os_pmem_map *map, sdint8 off, sdint8 len) {
  if (map == nullptr || map->addr == nullptr || off < 0 || len < 0 ||
      static_cast<size_t>(off + len) > map->len)
    return 0;
  char *p = static_cast<char *>(map->addr) + off;
  if (map->via_lib) {
    const pmem_api *a = g_api.load(std::memory_order_acquire);
    // pmem_persist returns nothing, so this branch reports success; pmem_msync serves mappings
    // that are not persistent memory and can fail.
    if (map->is_pmem) {
      a->persist(p, static_cast<size_t>(len));
      return 1;
    }
    return a->msync(p, static_cast<size_t>(len)) == 0 ? 1 : 0;
  }
  // msync wants a page-aligned start.
  long page = ::sysconf(_SC_PAGESIZE);
  // Rounding down lengthens the range by the bytes skipped: with 4096-byte pages, 100 bytes at
  // address 8292 become 200 bytes from 8192.
  uintptr_t start = reinterpret_cast<uintptr_t>(p) / page * page;
  size_t n = static_cast<size_t>(reinterpret_cast<uintptr_t>(p) + len - start);
  return ::msync(reinterpret_cast<void *>(start), n, MS_SYNC) == 0 ? 1 : 0;
}

sdint4 os_pmem_unmap(os_pmem_map *map) {
  if (map == nullptr || map->addr == nullptr) return 0;
  int rc;
  if (map->via_lib)
    rc = g_api.load(std::memory_order_acquire)->unmap(map->addr, map->len);
  else
    rc = ::munmap(map->addr, map->len);
  // Cleared even when unmapping failed, so a second call returns 0 without touching the range
  // again.
  map->addr = nullptr;
  map->len = 0;
  return rc == 0 ? 1 : 0;
}
