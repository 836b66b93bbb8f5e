#include "base/os_prcs.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

extern "C" sdint4 os_prcs_get_cur_id(void) { return (sdint4)getpid(); }

namespace {

// Bumped in the child of a fork, whose one thread has a new id.
std::atomic<udint4> g_fork_gen{0};

}  // namespace

extern "C" sdint4 os_thread_self_id(void) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_fork_gen.fetch_add(1); }); });
  static thread_local sdint4 t_tid = 0;
  static thread_local udint4 t_gen = 0;
  udint4 gen = g_fork_gen.load(std::memory_order_relaxed);
  if (t_tid == 0 || t_gen != gen) {
    t_tid = (sdint4)syscall(SYS_gettid);
    t_gen = gen;
  }
  return t_tid;
}

extern "C" sdint4 os_prcs_get_real_path_low(char *out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // A full buffer may be a cut path.
  if (n <= 0 || (size_t)n >= sizeof buf || (size_t)n >= size) return 0;
  memcpy(out, buf, (size_t)n);
  out[n] = '\0';
  return 1;
}

extern "C" sdint4 os_prcs_get_real_path(char *out) {
  return os_prcs_get_real_path_low(out, OS_PRCS_PATH_MAX + 1);
}
