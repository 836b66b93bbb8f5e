/*
 * Clamps sysconf's online processor count to 1..0x7FFFFFFF; a failed call gives 1.
 */
#include "os/os_cpu.h"

#include <unistd.h>

extern "C" sdint4 cpu_get_cpu_num(void) {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : (sdint4)n);
}
