/*
 * Answers NUMA queries through libnuma functions looked up at run time, and as a one-node machine
 * when the library, a symbol or kernel support is missing. The first query loads the library once.
 * Later queries read the same shared table without a lock, so replacing it must not overlap them.
 */
#include "os/os_numa.h"

#include <iterator>
#include <mutex>

#include "os/os_dll.h"

namespace {

struct numa_lib {
  void *handle = nullptr;
  int (*available)(void) = nullptr;
  int (*max_node)(void) = nullptr;
  int (*node_of_cpu)(int) = nullptr;
  bool usable = false;
};

numa_lib g_numa;
std::once_flag g_numa_once;

// The unversioned name first, then the soname that the runtime package ships.
const char *const k_default_names[] = {"libnuma.so", "libnuma.so.1"};

void unload() {
  if (g_numa.handle != nullptr) kx_dlclose(g_numa.handle);
  g_numa = numa_lib{};
}

// Only the first name that opens is examined: if that library lacks a symbol or reports no NUMA,
// the table is emptied and later names are not tried.
void load(const char *const *names, size_t count) {
  unload();
  for (size_t i = 0; i < count && g_numa.handle == nullptr; i++)
    if (names[i] != nullptr) g_numa.handle = kx_dlopen2(names[i]);
  if (g_numa.handle == nullptr) return;
  g_numa.available = reinterpret_cast<int (*)(void)>(kx_dlsym(g_numa.handle, "numa_available"));
  g_numa.max_node = reinterpret_cast<int (*)(void)>(kx_dlsym(g_numa.handle, "numa_max_node"));
  g_numa.node_of_cpu = reinterpret_cast<int (*)(int)>(kx_dlsym(g_numa.handle, "numa_node_of_cpu"));
  // numa_available must be called before any other libnuma call.
  g_numa.usable = g_numa.available != nullptr && g_numa.max_node != nullptr &&
                  g_numa.node_of_cpu != nullptr && g_numa.available() >= 0;
  if (!g_numa.usable) unload();
}

const numa_lib &lib() {
  std::call_once(g_numa_once, [] { load(k_default_names, std::size(k_default_names)); });
  return g_numa;
}

}  // namespace

extern "C" sdint4 os_numa_is_available(void) { return lib().usable ? 1 : 0; }

extern "C" sdint4 os_numa_get_node_num(void) {
  const numa_lib &l = lib();
  if (!l.usable) return 1;
  // Nodes count from 0, so a highest node of 1 gives 2.
  int n = l.max_node() + 1;
  return n < 1 ? 1 : n;
}

extern "C" sdint4 os_numa_get_node_of_cpu(sdint4 cpu) {
  const numa_lib &l = lib();
  if (!l.usable || cpu < 0) return 0;
  int node = l.node_of_cpu(cpu);
  return node < 0 ? 0 : node;
}

sdint4 os_numa_load_from(const char *const *names, size_t count) {
  lib();  // the default load has run and will not run again
  load(names, count);
  return g_numa.usable ? 1 : 0;
}
