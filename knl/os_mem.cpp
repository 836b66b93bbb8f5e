/*
 * Wraps the C allocator; size 0 becomes 1, so null means exhaustion.
 */
#include "knl/os_mem.h"

#include <cstdlib>

extern "C" void *os_malloc(size_t size) { return malloc(size ? size : 1); }

extern "C" void os_free(void *p) { free(p); }
