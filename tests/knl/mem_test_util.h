// Helpers shared by the memory tests.
#pragma once

#include "os/os_mem.h"
#include "tests/support/fail_after.h"

// Arms the C allocator to fail after n more calls; disarms when it ends.
using testsupport::FailAfter;

inline bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}
