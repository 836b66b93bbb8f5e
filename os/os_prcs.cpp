/*
 * Reports the process id and the executable's path, read from the /proc/self/exe link.
 */
#include "os/os_prcs.h"

#include <unistd.h>

#include <cstring>

extern "C" sdint4 os_prcs_get_cur_id(void) { return (sdint4)getpid(); }

extern "C" sdint4 os_prcs_get_real_path_low(char *out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // A full buffer may be a cut path.
  if (n <= 0 || (size_t)n >= sizeof buf || (size_t)n >= size) return 0;
  // Here n is at most size - 1, which leaves room for the NUL that readlink does not write.
  memcpy(out, buf, (size_t)n);
  out[n] = '\0';
  return 1;
}

extern "C" sdint4 os_prcs_get_real_path(char *out) {
  return os_prcs_get_real_path_low(out, OS_PRCS_PATH_MAX + 1);
}
