// Allocation failures injected for one scope.
#pragma once

#include "os/os_mem.h"

namespace testsupport {

// For the scope, the first n allocations succeed and every later one fails.
struct FailAfter {
  explicit FailAfter(sdint8 n) { os_mem_fail_after(n); }
  ~FailAfter() { os_mem_fail_after(-1); }
  FailAfter(const FailAfter &) = delete;
  FailAfter &operator=(const FailAfter &) = delete;
};

}  // namespace testsupport
