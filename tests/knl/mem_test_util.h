// Helpers shared by the memory tests.
#pragma once

#include "os/os_mem.h"

// Arms the C allocator to fail after n more calls; disarms when it ends.
struct FailAfter {
  explicit FailAfter(sdint8 n) { os_mem_fail_after(n); }
  ~FailAfter() { os_mem_fail_after(-1); }
  FailAfter(const FailAfter &) = delete;
  FailAfter &operator=(const FailAfter &) = delete;
};

inline bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}
